// Base of the archive blocks (class flag 0x20) and trend blocks (class flag 0x40) of the block
// libraries: the block contract plus the trend configuration and the trend read-out, which the
// item model calls only on blocks whose class flags include 0x40.
#pragma once

#include "blocks/XBlock.h"

class GMemStream;
struct _RTGC;  // trend configuration record of the protocol
struct _DTRS;  // trend reader record of the protocol

class ORV_API XArcBlock : public XBlock {
public:
    XArcBlock();
    ~XArcBlock() override;

    // Fills the trend configuration; -105 here.
    virtual XRESULT GetCfg(_RTGC* pCfg);
    // Writes the samples a trend reader asks for into the stream and sets *plLen; -105 here.
    virtual XRESULT ReadDataToStream(_DTRS* pReader, GMemStream* pStream, XLONG* plLen);
};
