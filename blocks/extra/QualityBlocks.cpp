// Signal-quality blocks: VIN, VOUT, QFD, QFC.
#include "QualityBlocks.h"

#include "blocks/XBlockDefCycle.h"

template class XBlockDef<VIN>;
template class XBlockDef<VOUT>;
template class XBlockDef<QFD>;
template class XBlockDef<QFC>;

namespace {

// Moves the 8-byte value field of src into dst as it stands. A String on either side is left
// alone: its text belongs to its own pin.
void MoveValueField(_XAV* dst, const _XAV* src)
{
    if (XAVType(dst) == XAV_STRING || XAVType(src) == XAV_STRING)
        return;
    dst->av = src->av;
}

}  // namespace

XSHORT VIN::Step()
{
    const _XAV* u = &GetInAddr(IN_U)->xav;
    const XBYTE q = XAVQuality(u);
    const unsigned quality = q >> 6;
    const bool bAccept = quality == 3 || (quality == 1 && XInLong(this, IN_GU) == 1);
    MoveValueField(GetOutAddr(OUT_YG), bAccept ? u : &GetInAddr(IN_SV)->xav);
    XSetOutBool(this, OUT_QG, bAccept);
    XSetOutLong(this, OUT_IQF, q);
    return XR_OK;
}

XSHORT VOUT::Step()
{
    _XAV* y = GetOutAddr(OUT_YQ);
    MoveValueField(y, &GetInAddr(IN_U)->xav);
    XAVSetQuality(y, static_cast<XBYTE>(XInLong(this, IN_IQF) & 0xFF));
    return XR_OK;
}

XSHORT QFD::Step()
{
    const XDWORD q = static_cast<XDWORD>(XInLong(this, IN_IQF));
    XSetOutLong(this, OUT_IQ, static_cast<XLONG>((q >> 6) & 3));
    XSetOutLong(this, OUT_IS, static_cast<XLONG>((q >> 2) & 15));
    XSetOutLong(this, OUT_IL, static_cast<XLONG>(q & 3));
    return XR_OK;
}

XSHORT QFC::Step()
{
    const XDWORD q = ((static_cast<XDWORD>(XInLong(this, IN_IQ)) & 3) << 6) |
                     ((static_cast<XDWORD>(XInLong(this, IN_IS)) & 15) << 2) |
                     (static_cast<XDWORD>(XInLong(this, IN_IL)) & 3);
    const XDWORD old = static_cast<XDWORD>(XOutLong(this, OUT_IQF));
    XSetOutLong(this, OUT_IQF, static_cast<XLONG>((old & ~0xFFu) | q));
    return XR_OK;
}
