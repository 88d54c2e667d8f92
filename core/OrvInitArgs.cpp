// OrvInit's command line and script path.
#include "OrvInitArgs.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

// Joins the arguments into one line and reads a delay from it, and builds the script's path from
// the executable's own; both work on their arguments alone.
OrvInitCommand ParseOrvInitArgs(int argc, const char* const* argv)
{
    OrvInitCommand cmd;
    std::string sLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            sLine += ' ';
        sLine += argv[i] != nullptr ? argv[i] : "";
    }
    if (sLine.size() < 2 || sLine[0] != '-' || (sLine[1] != 'w' && sLine[1] != 'W'))
        return cmd;
    cmd.bSetDelay = true;
    // " %i%c": blanks, an integer, one more character.
    const char* s = sLine.c_str() + 2;
    while (*s != 0 && isspace(static_cast<unsigned char>(*s)))
        ++s;
    char* pEnd = nullptr;
    // strtoll leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    // Base 0 takes the radix from the prefix: 0x10 gives 16, 010 gives 8.
    long long nValue = strtoll(s, &pEnd, 0);
    if (pEnd == s || errno == ERANGE || nValue < 0 || nValue > 0x7FFFFFFF) {
        cmd.bUsage = true;  // no defined delay was read: nothing is stored
        return cmd;
    }
    cmd.bStore = true;
    cmd.dwDelay = static_cast<XDWORD>(nValue);
    cmd.bUsage = *pEnd != 0;
    return cmd;
}

bool OrvInitScriptPath(const std::string& sExePath, std::string& sScript)
{
    size_t nName = sExePath.find_last_of('/');
    nName = nName == std::string::npos ? 0 : nName + 1;
    if (nName >= sExePath.size())
        return false;
    size_t nDot = sExePath.find('.', nName);
    // Searching from the file name passes over dots in directories: /a.d/Init.v2.exe gives
    // /a.d/Init.sh.
    sScript = nDot == std::string::npos ? sExePath + ".sh" : sExePath.substr(0, nDot + 1) + "sh";
    return true;
}
