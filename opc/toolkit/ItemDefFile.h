// The item-definition file: the address space as text, so that a server can serve a fixed
// set of items without browsing, and keep the items it found.
//
// 8-bit text in the ANSI code page (ISO 8859-1 here; characters outside it are written as
// '_'), lines ended by CR LF (LF alone is read too). Each item is a head line
//     <name> <40 hex digits: the 20-byte address> <type> <flags> <scan rate> ;
// then one line per extra property " <id> <type> <value>", then "end". A line whose first
// token begins with ';' is a comment. Tokens are separated by bytes 0x00 to 0x20 and are at
// most 255 bytes long.
//
// The file is outside input: loading checks all of it before it changes the address space,
// so a malformed file loads nothing. Saving replaces the file atomically.
#pragma once

#include <string>

#include "toolkit/AddressSpace.h"

// Reads the file at sPath into the address space (whose definitions it replaces). S_OK;
// E_FAIL when the file cannot be read or a head line is bad; OPC_E_INVALIDCONFIGFILE for a
// bad property line or an over-long token; the error of adding a definition or setting a
// property (OPC_E_DUPLICATENAME, OPC_E_INVALID_PID, ...). On any error the address space
// is left as it was.
HRESULT LoadItemDefFile(AddressSpace& space, LPCWSTR sPath);
// The same from text in memory.
HRESULT LoadItemDefText(AddressSpace& space, const char* pData, size_t nSize);

// Writes every definition (only those found by a lookup since they were added, with
// bUsedOnly) in name order. S_OK; E_FAIL for a property of a type the file cannot hold
// (the old file then stays); OPC_E_INVALIDCONFIGFILE when the file cannot be written.
HRESULT SaveItemDefFile(AddressSpace& space, LPCWSTR sPath, bool bUsedOnly);
// The text SaveItemDefFile writes.
HRESULT FormatItemDefText(AddressSpace& space, bool bUsedOnly, std::string* pText);
