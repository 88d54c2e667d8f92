// OrvCore's key in the settings store: the executable's path, the default
// configuration file and the (never read) command line, and the derivation of the
// runtime's paths that follows.
#pragma once

#include "OrvCoreArgs.h"

// OrvCore's key under HKEY_LOCAL_MACHINE.
constexpr const XCHAR* ORVCORE_KEY = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\OrvCore";

// Reads and writes the key as the command line asks: FullPath replaces
// paths.sOrvCorePath when the key holds it; DefaultCfg gives paths.sCfgFilePath when no
// configuration was named; a new key (or a value that cannot be read) gets FullPath,
// CmdLine ("") and the default configuration file written; -C writes DefaultCfg.
// 0, or -1 after "Registry key error!" when the key can be neither opened nor created
// (the paths then stay as they are); -2 when the default configuration file would not fit.
int LoadRegistrySettings(const OrvCoreArgs& args, OrvCorePaths& paths);

// The whole settings step: LoadRegistrySettings, then DeriveOrvCorePaths against the
// current directory, then "Configuration path is: '%s'" under print flag 0x40. False
// when a path would not fit its buffer (nothing is cut).
bool OrvCoreSettingsStep(const OrvCoreArgs& args, OrvCorePaths& paths);
