// Live pin variables of a block: inputs, outputs and states.
//
// The sequence holds the live values of all pins of its blocks in one variable memory;
// a block points at its slices. An input names the value it is connected to; outputs and
// states are plain any-values. Array variables are _XABV (streams/XArrVar.h); the pin
// descriptors and the string helpers ClearAnyVar/CopyAnyVar are in blocks/XPins.h.
#pragma once

#include "platform/XTypes.h"
#include "streams/XAnyVar.h"

// Source block of an input that is not connected.
constexpr XSHORT XIV_NOT_CONNECTED = -32768;
// Source block of an input fed by an input (the source index) of the owning sequence.
constexpr XSHORT XIV_SEQUENCE_INPUT = -1;

#pragma pack(push, 4)
// Live input variable: where the value comes from, and the value.
struct _XIV {
    XSHORT nSrcBlock;  // -32768 not connected, -1 sequence input, else a block of the sequence
    XSHORT nSrcIndex;  // the source's output number (or the sequence's input number)
    _XAV xav;          // the input's value
};
#pragma pack(pop)
static_assert(sizeof(_XIV) == 16);

// Live output variable and live state (or parameter) variable: an any-value each.
typedef _XAV _XOV;
typedef _XAV _XSV;
