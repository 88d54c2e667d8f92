// Command line and paths of the runtime executable OrvCore.
//
// Everything here is pure: the parser takes the argument vector, the executable's path
// and the print flags as they stand, and returns what the command line asks for; the
// path helpers build the runtime's paths into fixed buffers. Nothing is ever cut to fit
// a buffer: a path that does not fit makes the call fail.
#pragma once

#include <string>
#include <vector>

#include "platform/XPrint.h"
#include "platform/XTypes.h"

// Capacity of every runtime path buffer in UTF-16 units, terminator included.
constexpr int ORV_PATH_SIZE = 256;

// Directories that -N may name at most (the runtime's table of NC program directories).
constexpr int ORV_NC_DIRS = 8;

// Version record of the executable, shown by -V.
constexpr _XV ORVCORE_VERSION = {2, 10, 3, 4382, 2014, 7, 12, 3};

// Default log file of -L without a name.
constexpr const XCHAR* ORVCORE_DEFAULT_LOG = u"OrvCore.log";

// What the command line asks the program to do.
enum class OrvCoreAction {
    Run,           // start the runtime (or register, when a registration option was given)
    Help,          // -H: show the help box, exit -1
    Version,       // -V: show the version box, exit 0
    CmdLineError,  // show the help box with "Command line error!", exit -1
};

// A COM registration option, in the order given.
enum class OrvCoreRegistration { RegServer, UnregServer };

// The result of parsing OrvCore's command line.
struct OrvCoreArgs {
    OrvCoreAction nAction = OrvCoreAction::Run;
    std::string sBadToken;                        // the token that made the command line wrong
    std::vector<OrvCoreRegistration> aRegister;  // registration options; the core is not run when any
    bool bCfgNamed = false;                       // a configuration file was named
    bool bStoreCfg = false;                       // -C: store the configuration file as DefaultCfg
    XCHAR sCfgFilePath[ORV_PATH_SIZE] = {};       // the configuration file (last token wins)
    XCHAR sArcPath[ORV_PATH_SIZE] = {};           // -A
    XCHAR sDataPath[ORV_PATH_SIZE] = {};          // -B
    XCHAR sHmiPath[ORV_PATH_SIZE] = {};           // -W
    XCHAR sProgPath[ORV_PATH_SIZE] = {};          // -P: directory of the external programs allowed
    int nNcDirs = 0;                              // -N seen (each names one directory)
    XCHAR aNcDirs[ORV_NC_DIRS][ORV_PATH_SIZE] = {};  // -N: directories of NC programs with an absolute BaseDir
    bool bLogFile = false;                        // -L seen
    XCHAR sLogFileName[XLOG_FILE_NAME_SIZE] = {};  // -L's file
    bool bSystemControl = false;                  // -S: reboot, power-off and setting the clock allowed
    bool bTcpPort = false;                        // -T seen
    XWORD wTcpPort = 0;                           // -T's port
    XDWORD dwPrintFlags = 0;                      // the print flags after -M and -L
};

// Parses the tokens argv[1..argc-1] in order. Only '-' introduces an option (the shell
// has already split and unquoted the tokens). sOrvCorePath is the executable's path,
// against whose directory a configuration token without a directory is resolved;
// dwPrintFlags are the flags before the command line changes them. -H, -V and an error
// end the parse at once.
OrvCoreArgs ParseOrvCoreArgs(int argc, const char* const* argv, const XCHAR* sOrvCorePath, XDWORD dwPrintFlags);

// The configuration file a token names: a token with a separator ('/' or '\') as it
// stands, else the token in the directory of sOrvCorePath; ".orv" appended when the
// file-name part has no dot. False when the result does not fit ORV_PATH_SIZE.
bool ResolveCfgToken(const XCHAR* sToken, const XCHAR* sOrvCorePath, XCHAR* sOut);

// The lines OrvCore logs at start for the options that widen what blocks may reach (-N).
std::vector<std::string> OrvCoreOptionNotes(const OrvCoreArgs& args);

// Text of the help box; bError puts "Command line error!" first.
std::string OrvCoreHelpText(bool bError);
// Text of the version box for a version record.
std::string OrvCoreVersionText(const _XV& xv);

// The paths that OrvCore hands to the runtime library.
struct OrvCorePaths {
    XCHAR sOrvCorePath[ORV_PATH_SIZE] = {};
    XCHAR sCfgFilePath[ORV_PATH_SIZE] = {};
    XCHAR sCfgPath[ORV_PATH_SIZE] = {};
    XCHAR sArcPath[ORV_PATH_SIZE] = {};
    XCHAR sDataPath[ORV_PATH_SIZE] = {};
    XCHAR sHmiPath[ORV_PATH_SIZE] = {};
    XCHAR sAuthFilePath[ORV_PATH_SIZE] = {};
};

// True for '/' and '\'.
inline bool IsOrvSeparator(XCHAR c)
{
    return c == u'/' || c == u'\\';
}

// Index of the last separator of a path, -1 when it has none.
int LastOrvSeparator(const XCHAR* sPath);

// Joins a directory and a name with '/' (no separator is doubled) into sOut
// (ORV_PATH_SIZE units); false when it does not fit.
bool JoinOrvPath(const XCHAR* sDir, const XCHAR* sName, XCHAR* sOut);

// The default configuration file: the directory of sOrvCorePath plus "/exec.orv".
bool DefaultCfgFilePath(const XCHAR* sOrvCorePath, XCHAR* sOut);

// Derives the directory paths from the configuration file, after the settings step:
// sCfgPath is the configuration file's directory; a configuration file without a
// directory is resolved against sCurrentDir first; every empty archive, data and HMI
// path becomes sCfgPath; a users file that does not start with a separator is made
// absolute under sCfgPath. False when a path would not fit.
bool DeriveOrvCorePaths(OrvCorePaths& paths, const XCHAR* sCurrentDir);

// UTF-8 of a UTF-16 text (for messages and the operating system).
std::string OrvToUtf8(const XCHAR* s);
// UTF-16 of a UTF-8 text into sOut (nCap units); false when it does not fit.
bool OrvFromUtf8(const char* s, XCHAR* sOut, size_t nCap);
