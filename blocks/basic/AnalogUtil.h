// Helpers of the analog signal blocks: the checks of a sample ring and its capacity.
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

#include "streams/XArrVar.h"
#include "blocks/XBlock.h"
#include "blocks/XPins.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"

namespace analog {

// Array flags of a sample ring.
constexpr XWORD kRingFlags = 0x0600;
// Element size of a Double array.
constexpr XSHORT kDoubleSize = 8;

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

// A counter step that wraps instead of overflowing.
inline XLONG Inc(XLONG v, XLONG d = 1)
{
    return static_cast<XLONG>(static_cast<XDWORD>(v) + static_cast<XDWORD>(d));
}

}  // namespace analog
