// Command-line parser, help and version texts, and path derivation of OrvCore.
#include "OrvCoreArgs.h"

#include <cstdio>
#include <cstring>

#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

// Copies src into a buffer of nCap units; false (and nothing copied) when it does not fit.
bool CopyFits(XCHAR* sOut, size_t nCap, const XCHAR* sSrc)
{
    // The length excludes the terminator, so a text of exactly nCap units is refused: a buffer of
    // 256 units takes at most 255 characters.
    if (static_cast<size_t>(xstrlen(sSrc)) >= nCap)
        return false;
    xstrcpy(sOut, nCap, sSrc);
    return true;
}

// Makes the option letters case-insensitive, so -a and -A reach the same case; characters outside
// a to z pass unchanged.
XCHAR ToUpperAscii(XCHAR c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<XCHAR>(c - u'a' + u'A') : c;
}

// The port of -T: blanks, then decimal digits (at least one) up to 65535; anything after
// the digits is ignored, as the original scan did. A sign or a larger number is refused.
bool ParsePort(const XCHAR* s, XWORD* pwPort)
{
    while (*s == u' ' || *s == u'\t')
        ++s;
    if (*s < u'0' || *s > u'9')
        return false;
    XDWORD dwValue = 0;
    // The bound is tested after each digit, which keeps dwValue from wrapping: it is at most 65535
    // before a step and so at most 655359 after it. For "70000" the value goes 7, 70, 700, 7000,
    // 70000, and the last step refuses it.
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        dwValue = dwValue * 10 + static_cast<XDWORD>(*s - u'0');
        if (dwValue > 0xFFFF)
            return false;
    }
    *pwPort = static_cast<XWORD>(dwValue);
    return true;
}

// A directory for -N: absolute, without a ".." component.
bool IsAbsoluteDir(const XCHAR* s)
{
    if (s[0] != u'/')
        return false;
    // The first character is known to be a separator, so a dot is found at index 1 at the earliest
    // and p[-1] stays inside the string. Two dots count only as a whole component: "/nc/../x" is
    // refused, while "/nc/a..b" and "/nc/..." pass.
    for (const XCHAR* p = s; *p != 0; ++p)
        if (p[0] == u'.' && p[1] == u'.' && IsOrvSeparator(p[-1]) && (p[2] == 0 || IsOrvSeparator(p[2])))
            return false;
    return true;
}

// Returns args so that the parser can record the error and leave in one statement; what earlier
// tokens set stays in the result.
OrvCoreArgs& Fail(OrvCoreArgs& args, const char* sToken)
{
    args.nAction = OrvCoreAction::CmdLineError;
    args.sBadToken = sToken;
    return args;
}

}  // namespace

std::string OrvToUtf8(const XCHAR* s)
{
    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units. The extra byte is for the terminator.
    size_t nCap = static_cast<size_t>(xstrlen(s)) * 3 + 1;
    std::string sOut(nCap, '\0');
    XLONG n = XUtf16ToUtf8(s, sOut.data(), nCap);
    // After a failed conversion the string is cut at its first zero byte, so whatever text was
    // written up to there is still returned.
    sOut.resize(n < 0 ? strlen(sOut.c_str()) : static_cast<size_t>(n));
    return sOut;
}

bool OrvFromUtf8(const char* s, XCHAR* sOut, size_t nCap)
{
    return XUtf8ToUtf16(s, sOut, nCap) >= 0;
}

int LastOrvSeparator(const XCHAR* sPath)
{
    int nLast = -1;
    for (int i = 0; sPath[i] != 0; ++i)
        if (IsOrvSeparator(sPath[i]))
            nLast = i;
    return nLast;
}

bool JoinOrvPath(const XCHAR* sDir, const XCHAR* sName, XCHAR* sOut)
{
    // The path is built in a local buffer so that sOut keeps its old content on failure and may be
    // the same buffer as sDir or sName.
    XCHAR sTmp[ORV_PATH_SIZE];
    if (!CopyFits(sTmp, ORV_PATH_SIZE, sDir))
        return false;
    size_t nDir = static_cast<size_t>(xstrlen(sTmp));
    if (nDir > 0 && !IsOrvSeparator(sTmp[nDir - 1]) && xstrcat(sTmp, ORV_PATH_SIZE, u"/") < 0)
        return false;
    // Behind a directory the name loses its leading separators: "/opt/orv/" and "/plant.orv" give
    // "/opt/orv/plant.orv". With an empty directory the name is taken as it is, so an absolute
    // name stays absolute.
    while (nDir > 0 && IsOrvSeparator(*sName))
        ++sName;
    if (xstrcat(sTmp, ORV_PATH_SIZE, sName) < 0)
        return false;
    xstrcpy(sOut, ORV_PATH_SIZE, sTmp);
    return true;
}

bool ResolveCfgToken(const XCHAR* sToken, const XCHAR* sOrvCorePath, XCHAR* sOut)
{
    XCHAR sPath[ORV_PATH_SIZE];
    if (LastOrvSeparator(sToken) >= 0) {
        if (!CopyFits(sPath, ORV_PATH_SIZE, sToken))
            return false;
    } else {
        // The executable's directory, separator included, followed by the token.
        int nSep = LastOrvSeparator(sOrvCorePath);
        if (nSep + 1 >= ORV_PATH_SIZE)
            return false;
        // For "/opt/orv/OrvCore" the last separator is at index 8, so nine units are copied and
        // the token "plant" makes "/opt/orv/plant". An executable path without a separator gives
        // -1: nothing is copied and the token stands alone.
        memcpy(sPath, sOrvCorePath, static_cast<size_t>(nSep + 1) * sizeof(XCHAR));
        sPath[nSep + 1] = 0;
        if (xstrcat(sPath, ORV_PATH_SIZE, sToken) < 0)
            return false;
    }
    // ".orv" goes on when the file-name part has no dot; a dot in a directory does not count.
    const XCHAR* sName = sPath + LastOrvSeparator(sPath) + 1;
    bool bDot = false;
    for (const XCHAR* p = sName; *p != 0; ++p)
        bDot = bDot || *p == u'.';
    if (!bDot && xstrcat(sPath, ORV_PATH_SIZE, u".orv") < 0)
        return false;
    xstrcpy(sOut, ORV_PATH_SIZE, sPath);
    return true;
}

OrvCoreArgs ParseOrvCoreArgs(int argc, const char* const* argv, const XCHAR* sOrvCorePath, XDWORD dwPrintFlags)
{
    OrvCoreArgs args;
    args.dwPrintFlags = dwPrintFlags;
    for (int i = 1; i < argc; ++i) {
        const char* sArg = argv[i] != nullptr ? argv[i] : "";
        // Every token is converted whole; one longer than any buffer cannot be valid.
        size_t nUnits = strlen(sArg) + 1;
        // UTF-8 text has at least as many bytes as it has UTF-16 units, so the byte count plus one
        // holds the token and its terminator.
        std::u16string sTok(nUnits, u'\0');
        if (!OrvFromUtf8(sArg, sTok.data(), nUnits))
            return Fail(args, sArg);
        const XCHAR* sToken = sTok.c_str();

        if (sToken[0] != u'-') {
            if (!ResolveCfgToken(sToken, sOrvCorePath, args.sCfgFilePath))
                return Fail(args, sArg);
            args.bCfgNamed = true;
            continue;
        }
        const XCHAR* sOpt = sToken + 1;
        // The registration words are compared whole before the switch, which has no case for R or
        // U and would refuse them. They do not end the parse, so later tokens are still checked.
        if (xstricmp(sOpt, u"RegServer") == 0) {
            args.aRegister.push_back(OrvCoreRegistration::RegServer);
            continue;
        }
        if (xstricmp(sOpt, u"UnregServer") == 0) {
            args.aRegister.push_back(OrvCoreRegistration::UnregServer);
            continue;
        }
        // A lone "-" has no value part: sValue then stays on the terminator instead of passing it,
        // and the default case refuses the token.
        const XCHAR* sValue = sOpt[0] != 0 ? sOpt + 1 : sOpt;
        switch (ToUpperAscii(sOpt[0])) {
        case u'A':
        case u'B':
        case u'W': {
            XCHAR* sDest = ToUpperAscii(sOpt[0]) == u'A'   ? args.sArcPath
                           : ToUpperAscii(sOpt[0]) == u'B' ? args.sDataPath
                                                           : args.sHmiPath;
            if (sValue[0] == 0 || !CopyFits(sDest, ORV_PATH_SIZE, sValue))
                return Fail(args, sArg);
            break;
        }
        case u'P':
            // Blocks may run programs of this directory; without the option they may not.
            if (sValue[0] == 0 || !CopyFits(args.sProgPath, ORV_PATH_SIZE, sValue))
                return Fail(args, sArg);
            break;
        case u'N':
            // NC program blocks may name an absolute BaseDir below this directory; without
            // the option their programs come from the data directory only.
            if (args.nNcDirs == ORV_NC_DIRS || !IsAbsoluteDir(sValue) ||
                !CopyFits(args.aNcDirs[args.nNcDirs], ORV_PATH_SIZE, sValue))
                return Fail(args, sArg);
            // Counted after the copy has succeeded, so the entries below nNcDirs are complete; a
            // ninth -N fails the test above.
            ++args.nNcDirs;
            break;
        case u'C':
            args.bStoreCfg = true;
            break;
        case u'H':
            args.nAction = OrvCoreAction::Help;
            return args;
        case u'L':
            if (!CopyFits(args.sLogFileName, XLOG_FILE_NAME_SIZE, sValue[0] != 0 ? sValue : ORVCORE_DEFAULT_LOG))
                return Fail(args, sArg);
            args.bLogFile = true;
            args.dwPrintFlags |= XPF_LOG_FILE;
            break;
        case u'M': {
            unsigned int nMask = 0;
            if (xsscanf(sValue, u"%x", &nMask) != 1)
                return Fail(args, sArg);
            // Replaces the flags instead of adding to them, so the order of tokens matters: the
            // bit that -L sets is kept when -L comes after -M.
            args.dwPrintFlags = nMask;
            break;
        }
        case u'S':
            // Reboot, power-off and setting the clock; refused without the option.
            if (sValue[0] != 0)
                return Fail(args, sArg);
            args.bSystemControl = true;
            break;
        case u'T':
            if (!ParsePort(sValue, &args.wTcpPort))
                return Fail(args, sArg);
            args.bTcpPort = true;
            break;
        case u'V':
            args.nAction = OrvCoreAction::Version;
            return args;
        default:
            return Fail(args, sArg);
        }
    }
    return args;
}

std::vector<std::string> OrvCoreOptionNotes(const OrvCoreArgs& args)
{
    std::vector<std::string> notes;
    for (int i = 0; i < args.nNcDirs; ++i)
        notes.push_back("OrvCore: NC programs may be read below '" + OrvToUtf8(args.aNcDirs[i]) + "' (-N)\n");
    return notes;
}

std::string OrvCoreHelpText(bool bError)
{
    std::string s;
    if (bError)
        s += "Command line error!\n";
    s += "OrvCore [-H|V|C|F|A|B|L|M] [<cfg_file>[.orv]]\n";
    s += " <cfg_file> ... Compiled file name\n";
    s += " -H ... This help\n";
    s += " -V ... Show version\n";
    s += " -C ... Store <cfg_file> to registry\n";
    s += " -L[<logf>] ... log file <logf> or 'OrvCore.log'\n";
    s += " -A<path> ... Archive path specification'\n";
    s += " -B<path> ... Data path specification'\n";
    s += " -T<port> ... TCP port for listening'\n";
    s += " -P<path> ... Directory of external programs (none run without it)\n";
    s += " -S ... Allow reboot, power-off and setting the clock (refused without it)\n";
    s += " -N<path> ... Directory of NC programs named by an absolute BaseDir (repeatable)\n";
    s += " -M<mask> ... mask for loging (see DPF_XXX in DPrint)'\n";
    s += "\nRegistration: OrvCore -<regopt>\n";
    s += " -RegServer    ... Register OrvCore\n";
    s += " -UnregServer ... Unreg. OrvCore\n";
    return s;
}

std::string OrvCoreVersionText(const _XV& xv)
{
    char sBuf[160];
    // The sign of the build number marks a debug build and is not printed as such: -12 gives
    // "Revision 12 - DEBUG".
    int nBuild = xv.nBuild < 0 ? -xv.nBuild : xv.nBuild;
    snprintf(sBuf, sizeof(sBuf), "Version %i.%02i.%i\nRevision %i%s\nDate %04i-%02i-%02i\n", xv.nMajor, xv.nMinor,
             xv.nRelease, nBuild, xv.nBuild < 0 ? " - DEBUG" : "", xv.nYear, xv.nMonth, xv.nDay);
    return sBuf;
}

bool DefaultCfgFilePath(const XCHAR* sOrvCorePath, XCHAR* sOut)
{
    XCHAR sDir[ORV_PATH_SIZE];
    if (!CopyFits(sDir, ORV_PATH_SIZE, sOrvCorePath))
        return false;
    int nSep = LastOrvSeparator(sDir);
    if (nSep < 0) {
        // No directory: the file name alone; the derivation resolves it later.
        return CopyFits(sOut, ORV_PATH_SIZE, u"exec.orv");
    }
    sDir[nSep] = 0;
    // For "/OrvCore" the cut leaves an empty directory, from which JoinOrvPath would make the
    // relative name "exec.orv"; the root case is therefore written out.
    if (nSep == 0)
        return CopyFits(sOut, ORV_PATH_SIZE, u"/exec.orv");
    return JoinOrvPath(sDir, u"exec.orv", sOut);
}

bool DeriveOrvCorePaths(OrvCorePaths& p, const XCHAR* sCurrentDir)
{
    // The order of the steps counts: the configuration file gets its directory first, sCfgPath is
    // taken from it, and the empty directories and the users file are then completed from
    // sCfgPath. A false return leaves the changes of the earlier steps in p.
    int nSep = LastOrvSeparator(p.sCfgFilePath);
    if (nSep < 0) {
        // A bare file name lies in the current directory.
        XCHAR sFile[ORV_PATH_SIZE];
        if (!JoinOrvPath(sCurrentDir, p.sCfgFilePath, sFile))
            return false;
        xstrcpy(p.sCfgFilePath, ORV_PATH_SIZE, sFile);
        nSep = LastOrvSeparator(p.sCfgFilePath);
    }
    // A file directly in the root would give an empty directory, so "/" is set instead. Otherwise
    // the separator is left out: "/opt/orv/plant.orv" has it at index 8, and the eight units
    // "/opt/orv" are copied.
    if (nSep == 0) {
        xstrcpy(p.sCfgPath, ORV_PATH_SIZE, u"/");
    } else {
        memcpy(p.sCfgPath, p.sCfgFilePath, static_cast<size_t>(nSep) * sizeof(XCHAR));
        p.sCfgPath[nSep] = 0;
    }
    for (XCHAR* sDir : {p.sArcPath, p.sHmiPath, p.sDataPath})
        if (sDir[0] == 0)
            xstrcpy(sDir, ORV_PATH_SIZE, p.sCfgPath);
    if (!IsOrvSeparator(p.sAuthFilePath[0])) {
        XCHAR sAuth[ORV_PATH_SIZE];
        if (!JoinOrvPath(p.sCfgPath, p.sAuthFilePath, sAuth))
            return false;
        xstrcpy(p.sAuthFilePath, ORV_PATH_SIZE, sAuth);
    }
    return true;
}
