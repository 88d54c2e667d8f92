// Command line and script path of the start-up launcher OrvInit.
#pragma once

#include <string>

#include "platform/XTypes.h"

// OrvInit's key under HKEY_LOCAL_MACHINE and its value.
constexpr const XCHAR* ORVINIT_KEY = u"SOFTWARE\\Orv Controls\\ORV_2_10_0_3639\\OrvInit";
constexpr const XCHAR* ORVINIT_WAIT = u"Wait";

// Text of the usage box.
constexpr const char* ORVINIT_USAGE =
    "Use:\tOrvInit\t... for running the batch file OrvInit.bat\nOR\tOrvInit -W<msec>\t... for setting delay <nnn> "
    "msec into the registry";

// What OrvInit's command line asks for.
struct OrvInitCommand {
    bool bSetDelay = false;  // the command line is the option -W (store a delay, run nothing)
    bool bUsage = false;     // show the usage box
    bool bStore = false;     // store dwDelay as Wait
    XDWORD dwDelay = 0;      // the delay in milliseconds
};

// Parses the command line argv[1..] (joined by blanks, as one command line): "-W" or
// "-w" at its start and, after blanks, a whole number of milliseconds (decimal, 0x..
// hexadecimal or 0.. octal, 0 to 2147483647). A number followed by more text is stored
// after the usage box; no number, a negative or a too large one shows the usage box and
// stores nothing. Anything else is not the option.
OrvInitCommand ParseOrvInitArgs(int argc, const char* const* argv);

// The script that bears the program's name: when the file name has a dot, the path cut
// after its first dot with "sh" appended, else the path with ".sh" appended. False for
// a path without a file name.
bool OrvInitScriptPath(const std::string& sExePath, std::string& sScript);
