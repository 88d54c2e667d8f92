// Loading and saving the users file (auth.orw) through a typed stream of a given size.
//
// The stream is only as large as the caller asks: the file is pumped into the ring while the
// users object reads, and out of it while the object writes, so a file larger than the
// stream passes through. The file is replaced atomically (a temporary file in the same
// directory, flushed to storage, renamed over the old one) and is readable by its owner only.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

class GAuth;
class OSFile;

// Reads the users file already open in pFile, from its start, into pAuth through a stream of
// lStreamSize bytes: the reader of ReadAuthFromFile without the opening (0, or its failures
// but -307; -309 when the file cannot be rewound).
ORV_API XSHORT ReadAuthFromOpenFile(OSFile* pFile, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes);

extern "C" {

// Reads the users file sFileName into pAuth through a stream of lStreamSize bytes. 0 (the
// bytes read through plBytes when it is not null, else 0 there); -307 for an empty name or
// when the file does not open; -111 when the stream's reader side cannot be taken; -100 when
// the stream cannot be allocated; -106 for a null users object; otherwise the reader's
// failure (-104, -103, -311, -301, ...).
ORV_API XSHORT ReadAuthFromFile(const XCHAR* sFileName, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes);

// Writes pAuth to the users file sFileName through a stream of lStreamSize bytes. 0 (the
// bytes written through plBytes); -307 when the temporary file cannot be created; -111 when
// the writer side cannot be taken; -100 when the stream cannot be allocated; -106 for a null
// users object; -310 for any failure of the write, in which case the old file is untouched
// and the temporary file removed.
ORV_API XSHORT WriteAuthToFile(const XCHAR* sFileName, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes);

}  // extern "C"
