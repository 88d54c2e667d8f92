// The shell of a data-access server executable: its command line (registration, settings
// options), then the toolkit serving until SIGTERM or SIGINT.
//
// Options begin with '-' (a '/' starts a path on Linux), names without regard to case:
// RegServer, UnregServer, Embedding, and T=<targets>, C=<config flags>, F=<file>,
// D=<trace flags>, which store TargetName, ConfigFlags, FileName and TraceFlags in the
// machine hive of the settings store and end the program without serving. A value given
// with T= is never shown or logged; it may hold a login, and a command line is visible to
// every user of the machine, so the settings file (mode 0600) is the better place for it.
#pragma once

#include <string>
#include <vector>

#include "com/ComRegister.h"
#include "toolkit/Toolkit.h"

struct ServerProgram {
    const char* sName;             // "gatewaysrv", used in message captions
    std::u16string sKey;           // the settings key
    const RegEntry* pReg = nullptr;  // registration table (%MODULE%: the program's path)
    size_t nReg = 0;
};

// What the options asked for.
struct OptionsResult {
    bool bServe = true;  // no option ended the program
    int nExitCode = 0;   // the last option's result
};

// Carries out the options in order; messages go to the toolkit's message box hook.
OptionsResult RunOptions(const ServerProgram& prog, const std::vector<std::string>& args, const std::string& sModule,
                         ServerEnv* pMessages);

// The whole program: options, then serving until SIGTERM or SIGINT. Exit code.
int ServerMain(const ServerProgram& prog, Toolkit& toolkit, int argc, char** argv);
