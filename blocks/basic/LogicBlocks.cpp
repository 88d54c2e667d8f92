// Logic gates and flip-flops: the cycle (pins and class constants are in the header).
#include "LogicBlocks.h"

#include "blocks/XBlockDefCycle.h"

template class XBlockDef<NOT_>;
template class XBlockDef<OR_>;
template class XBlockDef<AND_>;
template class XBlockDef<OROCT>;
template class XBlockDef<ANDOCT>;
template class XBlockDef<RS>;
template class XBlockDef<SR>;

namespace {

// Y and its complement NY of a gate.
template <class C>
void SetGate(const C* b, bool y)
{
    XSetOutBool(b, C::OUT_Y, y);
    XSetOutBool(b, C::OUT_NY, !y);
}

// The eight terms U1..U8 of an octal gate as a bit set, each negated when its bit of nl is
// set; bits 8 to 31 of nl are ignored.
template <class C>
XDWORD OctalTerms(const C* b)
{
    XDWORD terms = 0;
    for (XSHORT i = 0; i < 8; ++i)
        if (XInBool(b, static_cast<XSHORT>(C::IN_U1 + i)))
            terms |= 1u << i;
    return terms ^ (static_cast<XDWORD>(XInLong(b, C::IN_NL)) & 0xFFu);
}

// The stored state SQ of a flip-flop and its outputs Q and NQ.
template <class C>
void SetFlipFlop(const C* b, bool q)
{
    XSetStatBool(b, C::STAT_SQ, q);
    XSetOutBool(b, C::OUT_Q, q);
    XSetOutBool(b, C::OUT_NQ, !q);
}

}  // namespace

XSHORT NOT_::Step()
{
    XSetOutBool(this, OUT_Y, !XInBool(this, IN_U));
    return XR_OK;
}

XSHORT OR_::Step()
{
    SetGate(this, XInBool(this, IN_U1) || XInBool(this, IN_U2));
    return XR_OK;
}

XSHORT AND_::Step()
{
    SetGate(this, XInBool(this, IN_U1) && XInBool(this, IN_U2));
    return XR_OK;
}

template <class D>
XSHORT XGate8Block<D>::Start(XBYTE bWarm)
{
    if (!bWarm)
        SetGate(this, false);
    return XR_OK;
}
// Start is called from Init, which other sources see too.
template class XGate8Block<OROCT>;
template class XGate8Block<ANDOCT>;

XSHORT OROCT::Step()
{
    SetGate(this, OctalTerms(this) != 0);
    return XR_OK;
}

XSHORT ANDOCT::Step()
{
    SetGate(this, OctalTerms(this) == 0xFFu);
    return XR_OK;
}

XSHORT RS::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, STAT_SQ, false);
    return XR_OK;
}

XSHORT RS::Step()
{
    bool q = XStatBool(this, STAT_SQ);
    if (XInBool(this, IN_S))
        q = true;
    if (XInBool(this, IN_R1))
        q = false;
    SetFlipFlop(this, q);
    return XR_OK;
}

XSHORT SR::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, STAT_SQ, false);
    return XR_OK;
}

XSHORT SR::Step()
{
    bool q = XStatBool(this, STAT_SQ);
    if (XInBool(this, IN_R))
        q = false;
    if (XInBool(this, IN_S1))
        q = true;
    SetFlipFlop(this, q);
    return XR_OK;
}
