// Base of archive and trend blocks.
#include "archives/XArcBlock.h"

#include "platform/XResult.h"

XArcBlock::XArcBlock() = default;

XArcBlock::~XArcBlock() = default;

XRESULT XArcBlock::GetCfg(_RTGC*) { return XR_NOT_IMPLEMENTED; }

XRESULT XArcBlock::ReadDataToStream(_DTRS*, GMemStream*, XLONG* plLen)
{
    // The length is cleared before the refusal, so a caller that passes plLen gets 0, not a stale
    // count.
    if (plLen != nullptr)
        *plLen = 0;
    return XR_NOT_IMPLEMENTED;
}
