// The gateway's target list: the setting TargetName, elements separated by ';', each
//     element = [ user [ ":" password ] "@" ] [ host [ ":" port ] ]
// and the item-name prefix of each target.
#pragma once

#include <string>

#include "com/ComBase.h"

constexpr uint16_t kDefaultTargetPort = 43981;

struct TargetSpec {
    std::u16string sUser;      // at most 31 characters; empty: no login
    std::u16string sPassword;  // at most 31 characters
    bool bSharedMemory = false;  // '@' with nothing after it: the runtime on this device
    std::u16string sHost;      // at most 127 characters; "127.0.0.1" when empty
    uint16_t nPort = kDefaultTargetPort;
};

// Reads an integer as C's "%i" does (blanks, a sign, then decimal, 0x hexadecimal or 0
// octal) from *pPos on: the digits read (0: none, nothing changed); *pPos moves past them.
// Values beyond 2^40 stop growing (callers bound what they accept).
size_t ScanCInt(const std::u16string& s, size_t* pPos, int64_t* pValue);

TargetSpec ParseTargetElement(const std::u16string& sElement);

// "opc://<host part>/" with every '.' replaced by '_' (empty for an empty element). The
// credentials never appear in it: item IDs are shown to every client and written to the
// item-definition file. A shared-memory target's host part is "@".
std::u16string TargetPrefix(const std::u16string& sElement);
