/*
 * Takes the process from its command line to its end: the options are carried out first, and the
 * toolkit starts only if none of them ended the program. ServerMain passes the arguments and the
 * program's own path to RunOptions, whose result decides between returning at once and serving
 * until a stop signal. RunOptions turns option text into the 16-bit strings and DWORDs of the
 * settings store. Once a start was tried, ExitOpcServer runs before the return, even after a
 * failure.
 */
#include "toolkit/ServerMain.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/OSSettings.h"

namespace {

std::u16string Widen(const std::string& s)
{
    // Options are ASCII in practice; other bytes pass as Latin-1.
    std::u16string r;
    for (unsigned char c : s) r.push_back(c);
    return r;
}

// A number as " %i" reads it (decimal, 0x hexadecimal, 0 octal); false without digits.
bool ParseNumber(const std::string& s, DWORD* pdw)
{
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* pEnd = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose: "16" and "0x10" both give 16, "010" gives 8. Reading ends at
    // the first character that doesn't fit, and "-1" is stored as 0xFFFFFFFF.
    long long v = std::strtoll(p, &pEnd, 0);
    if (pEnd == p) return false;
    *pdw = static_cast<DWORD>(v);
    return true;
}

}  // namespace

OptionsResult RunOptions(const ServerProgram& prog, const std::vector<std::string>& args, const std::string& sModule,
                         ServerEnv* pMessages)
{
    OptionsResult r;
    const std::string sCaptionError = std::string(prog.sName) + " Error";
    for (const std::string& token : args) {
        // The first dash is the option mark and later ones stay in the value: "-F=/a-b" gives
        // "F=/a-b", while "--RegServer" leaves "-RegServer" and is reported as invalid.
        size_t nDash = token.find('-');
        if (nDash == std::string::npos) {
            std::string msg = "Invalid option \"" + token + "\"\n";
            pMessages->MessageBox(msg.c_str(), sCaptionError.c_str());
            continue;
        }
        std::string opt = token.substr(nDash + 1);
        RegVariables vars = {{u"MODULE", Widen(sModule)}};
        if (strcasecmp(opt.c_str(), "UnregServer") == 0) {
            r.nExitCode = static_cast<int>(UnregisterTable(prog.pReg, prog.nReg, vars));
            r.bServe = false;
        } else if (strcasecmp(opt.c_str(), "RegServer") == 0) {
            HRESULT hr = RegisterTable(prog.pReg, prog.nReg, vars);
            if (FAILED(hr)) pMessages->MessageBox("Registration Failed", sCaptionError.c_str());
            else pMessages->MessageBox("Registration O.K.", prog.sName);
            r.nExitCode = static_cast<int>(hr);
            r.bServe = false;
        } else if (strcasecmp(opt.c_str(), "Embedding") == 0) {
            // accepted, nothing to do
        } else if (opt.size() >= 2 && opt[1] == '=' && std::strchr("TtCcFfDd", opt[0]) != nullptr) {
            const std::string sValue = opt.substr(2);
            const char16_t* sName = nullptr;
            const char* sFail = nullptr;
            bool bNumber = false;
            // Setting bit 0x20 lowers an ASCII letter ('T' 0x54 to 't' 0x74). The strchr test lets
            // four letters through, so the default case is D.
            switch (opt[0] | 0x20) {
            case 't': sName = u"TargetName"; sFail = "Set target name failed"; break;
            case 'c': sName = u"ConfigFlags"; sFail = "Set config flags failed"; bNumber = true; break;
            case 'f': sName = u"FileName"; sFail = "Set filename failed"; break;
            default: sName = u"TraceFlags"; sFail = "Set trace flags failed"; bNumber = true; break;
            }
            XLONG nRes = OSRegCreateKey(OS_HKLM, prog.sKey.c_str());
            if (nRes == OS_REG_OK) {
                if (bNumber) {
                    DWORD dw = 0;
                    nRes = ParseNumber(sValue, &dw) ? OSRegSetDWord(OS_HKLM, prog.sKey.c_str(), sName, dw)
                                                    : OS_REG_INVALID_PARAM;
                } else {
                    nRes = OSRegSetString(OS_HKLM, prog.sKey.c_str(), sName, Widen(sValue).c_str());
                }
            }
            if (nRes != OS_REG_OK) pMessages->MessageBox(sFail, sCaptionError.c_str());
            // A later option may overwrite the exit code, but nothing sets bServe back to true:
            // after "-C=0x10 -Embedding" the program still ends without serving.
            r.nExitCode = static_cast<int>(nRes);
            r.bServe = false;
        } else {
            std::string msg = "Invalid option \"" + token + "\"\n";
            pMessages->MessageBox(msg.c_str(), sCaptionError.c_str());
        }
    }
    return r;
}

int ServerMain(const ServerProgram& prog, Toolkit& toolkit, int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length; without a
    // result argv[0] is used.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string sModule = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv[0]);
    OptionsResult r = RunOptions(prog, args, sModule, &toolkit);
    if (!r.bServe) return r.nExitCode;
    // The signals are taken by sigwait below, in the main thread only: block them first so
    // that every thread the toolkit starts inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // S_FALSE isn't negative and counts as started. A failed start still needs the stop, as
    // InitOpcServer marks itself started before it makes anything.
    if (toolkit.InitOpcServer() < 0) {
        toolkit.ExitOpcServer(2);
        return 1;
    }
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    toolkit.ExitOpcServer(2);
    return r.nExitCode;
}
