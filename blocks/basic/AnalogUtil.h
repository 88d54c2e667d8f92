// Helpers of the analog signal blocks: array descriptor images, the checks of a sample ring
// and its capacity, and short pin accessors for the cycle code.
//
// A sample ring is an array of Double elements used as a ring buffer (array flags 0x0600,
// element type word 0x8100). Its geometry comes from the configuration, so every block
// checks it before it pushes or reads: 8-byte Double elements (else -209), data present, a
// byte size that is a whole number of elements, positions on element boundaries inside the
// data, and buffer mode on without stop-when-full (else -213). A ring that passes holds its newest element at a
// valid position after every push, so XBufItemD(-k) stays inside the data for
// 1 <= k <= capacity.
#pragma once

#include <cmath>

#include "blocks/XArrVar.h"
#include "blocks/XBlock.h"
#include "blocks/XPins.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"

namespace analog {

// Array flags of the library's images: a sample ring, and a parameter array whose contents
// the configuration carries (data in the second pool).
constexpr XWORD kRingFlags = 0x0600;
constexpr XWORD kParamArrFlags = 0x3100;
// Element type word of a Double array in buffer mode.
constexpr XWORD kDoubleElems = 0x8100;
constexpr XSHORT kDoubleSize = 8;

// Default image of a Double array of nElems elements; nFilled elements present (-1: empty).
constexpr _XABV XABVDouble(XWORD wFlags, XLONG nElems, XLONG nFilled = -1)
{
    return _XABV{wFlags,
                 kDoubleElems,
                 0,
                 kDoubleSize,
                 1,
                 nElems * kDoubleSize,
                 nFilled < 0 ? -1 : nFilled * kDoubleSize,
                 nFilled < 0 ? -1 : 0,
                 nullptr};
}

// An array descriptor: flags 0xFFFF, mask 0, the whole double range, its image and default
// contents as matrix text (or null).
constexpr _XABI XArrPin(const XCHAR* pszName, _XABV img, const XCHAR* pszDefault = nullptr)
{
    return _XABI{pszName, -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, img}, pszDefault};
}

// Element capacity K of a ring: byte size over element size, -1 when the element size is
// below 1.
inline XLONG RingCapacity(const _XABV* p)
{
    return p->nElemSize < 1 ? -1 : p->lByteSize / p->nElemSize;
}

// 0 when the array holds at least nMin Double elements of 8 bytes at its data; -209 for
// another element type or size, -213 for no data or too little room.
inline XSHORT DoubleArrayCheck(const _XABV* p, XLONG nMin)
{
    if (XAviType(p->avi) != XAV_DOUBLE || p->nElemSize != kDoubleSize)
        return XR_INVALID_VAR_TYPE;
    if (p->pData == nullptr || p->lByteSize < 0 || p->lByteSize / kDoubleSize < nMin)
        return XR_RANGE_CHECK;
    return XR_OK;
}

// 0 when the array is a sample ring of at least nMin elements that pushes and reads can use
// (see the top of this file); -209 for another element type or size, -213 otherwise.
inline XSHORT SampleRingCheck(const _XABV* p, XLONG nMin)
{
    const XSHORT r = DoubleArrayCheck(p, nMin < 1 ? 1 : nMin);
    if (r != XR_OK)
        return r;
    if (p->lByteSize % kDoubleSize != 0 || (p->avi & XAE_ACTIVE) == 0 ||
        (p->avi & XAE_STOP_FULL) != 0)
        return XR_RANGE_CHECK;
    auto posOk = [p](XLONG x) {
        return x == -1 || (x >= 0 && x < p->lByteSize && x % kDoubleSize == 0);
    };
    const bool bOk = posOk(p->lHead) && posOk(p->lTail) && ((p->lHead < 0) == (p->lTail < 0));
    return bOk ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_RANGE_CHECK);
}

// A window or delay length limited to lo..hi (hi >= lo).
inline XLONG Clamp(XLONG v, XLONG lo, XLONG hi) { return v < lo ? lo : (v > hi ? hi : v); }

// 2 pi as the blocks use it.
constexpr double kTwoPi = 6.283185307179586;

// ---- Pin access -----------------------------------------------------------------------

inline double InD(XBlock* b, XSHORT i) { return XPinDouble(&b->GetInAddr(i)->xav); }
inline XLONG InL(XBlock* b, XSHORT i) { return XPinLong(&b->GetInAddr(i)->xav); }
inline bool InB(XBlock* b, XSHORT i) { return XPinBool(&b->GetInAddr(i)->xav); }
inline double OutD(XBlock* b, XSHORT i) { return XPinDouble(b->GetOutAddr(i)); }
inline XLONG OutL(XBlock* b, XSHORT i) { return XPinLong(b->GetOutAddr(i)); }
inline bool OutB(XBlock* b, XSHORT i) { return XPinBool(b->GetOutAddr(i)); }
inline void SetOutD(XBlock* b, XSHORT i, double v) { XSetPinDouble(b->GetOutAddr(i), v); }
inline void SetOutL(XBlock* b, XSHORT i, XLONG v) { XSetPinLong(b->GetOutAddr(i), v); }
inline void SetOutB(XBlock* b, XSHORT i, bool v) { XSetPinBool(b->GetOutAddr(i), v); }
inline double StD(XBlock* b, XSHORT i) { return XPinDouble(b->GetStatAddr(i)); }
inline XLONG StL(XBlock* b, XSHORT i) { return XPinLong(b->GetStatAddr(i)); }
inline bool StB(XBlock* b, XSHORT i) { return XPinBool(b->GetStatAddr(i)); }
inline void SetStD(XBlock* b, XSHORT i, double v) { XSetPinDouble(b->GetStatAddr(i), v); }
inline void SetStL(XBlock* b, XSHORT i, XLONG v) { XSetPinLong(b->GetStatAddr(i), v); }
inline void SetStB(XBlock* b, XSHORT i, bool v) { XSetPinBool(b->GetStatAddr(i), v); }

// A counter step that wraps instead of overflowing.
inline XLONG Inc(XLONG v, XLONG d = 1)
{
    return static_cast<XLONG>(static_cast<XDWORD>(v) + static_cast<XDWORD>(d));
}

}  // namespace analog
