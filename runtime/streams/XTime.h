// Time stamps in a typed stream, and (through platform/XTime.h) the time stamps themselves.
#pragma once

#include "platform/XTime.h"
#include "platform/XTypes.h"

class GMemStream;

extern "C" {

// Writes a time stamp to a typed stream as one big-endian signed 64-bit number; 8, or the
// stream's stored error.
ORV_API XLONG DSave_XTSTAMP(GMemStream* pStream, const _GTS* pts);
// Reads a time stamp written by DSave_XTSTAMP; 8, or the stream's stored error (the stamp
// is then 0).
ORV_API XLONG DLoad_XTSTAMP(GMemStream* pStream, _GTS* pts);

}  // extern "C"
