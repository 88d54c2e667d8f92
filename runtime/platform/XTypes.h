// Basic types of the runtime and its plug-ins.
//
// The control application was defined for a 32-bit target: its long is 32 bits and its
// wide characters are UTF-16 code units. These aliases fix those widths on every host.
#pragma once

#include <cstddef>
#include <cstdint>

#define ORV_API __attribute__((visibility("default")))

using XCHAR = char16_t;   // one UTF-16 code unit of a wide text
using XBOOL = uint8_t;
using XBYTE = uint8_t;
using XSHORT = int16_t;
using XLONG = int32_t;
using XWORD = uint16_t;
using XDWORD = uint32_t;
using XFLOAT = float;
using XDOUBLE = double;
using XTIME = double;
using XLARGE = int64_t;
using XERROR = int16_t;
using XRESULT = int16_t;  // result code: -99 and above success or warning, -100 and below error

// Version record: major, minor, release, build (negative for a debug build), year, month,
// day, target device code. Travels as eight big-endian 16-bit words.
struct _XV {
    XSHORT nMajor;
    XSHORT nMinor;
    XSHORT nRelease;
    XSHORT nBuild;
    XSHORT nYear;
    XSHORT nMonth;
    XSHORT nDay;
    XSHORT nTarget;
};
static_assert(sizeof(_XV) == 16);

// The runtime library's own version record (2.10.3.4382, 2014-07-12, target 3).
extern "C" ORV_API const _XV g_xvRuntime;
