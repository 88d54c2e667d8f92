// Loading and saving a configuration file (exec.orv) through a typed stream of a given size.
//
// The stream is only as large as the caller asks: the file is pumped into the ring while the
// executive reads, and out of it while the executive writes, so a configuration larger than
// the stream passes through. A configuration file is replaced atomically: a temporary file in
// the same directory, flushed to storage, renamed over the old one.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

class XExecutive;

// Stream size of the runtime's own configuration loads and saves.
constexpr XLONG XCFG_STREAM_SIZE = 10240;

extern "C" {

// Reads the configuration file sFileName into a new executive through a stream of
// lStreamSize bytes, under the registry lock with the used-class table cleared first. On
// success the new executive replaces *ppExec (an executive held there before is deleted,
// under the executives' lock) and the bytes read go through plBytes when it is not null.
// With bCheckTarget a configuration for another target device gives -117 and the executive
// read is stored in *ppExec all the same (the caller deletes it). Results: 0; -307 for a null
// or empty name or when the file does not open; -104 wrong configuration version; -108 a
// module that does not load; -117 (see above); -309 for every other failure. A failure
// before the read (name, open, memory) leaves *ppExec as it was; a failed read leaves it null
// (an executive held before is deleted) and no partly read executive remains.
ORV_API XSHORT ReadConfigFromFile(const XCHAR* sFileName, XLONG lStreamSize, XExecutive** ppExec,
                                  XBYTE bCheckTarget, XLONG* plBytes);

// Writes pExec to the configuration file sFileName through a stream of lStreamSize bytes,
// under the registry lock. 0 (the bytes written through plBytes when it is not null); -307
// when the temporary file cannot be created; -310 for a null executive or any failure of the
// save, in which case the old file is untouched and the temporary file removed.
ORV_API XSHORT WriteConfigToFile(const XCHAR* sFileName, XLONG lStreamSize, XExecutive* pExec, XLONG* plBytes);

}  // extern "C"
