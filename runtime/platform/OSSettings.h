// The settings store: the runtime's file-backed substitute for the Windows registry.
//
// Two hives, HKLM and HKCU, each one human-readable UTF-8 text file (HKLM.txt, HKCU.txt)
// in the settings directory: $ORV_SETTINGS_DIR, else $XDG_CONFIG_HOME/orv, else
// ~/.config/orv. Keys are paths ('\' or '/' separated, compared without regard to ASCII
// case); a key holds typed values (DWORD or string) named without regard to ASCII case.
//
//   [SOFTWARE\Orv Controls\ORV_2_10_3_4382\OrvCore]
//   PrintFlags=dword:0x00333330
//   LogFileName=sz:\\logfile.txt
//
// In names and strings '\' is written "\\", a line feed "\n", a carriage return "\r"
// (names also escape '=', '[', '#' and ';'), and an unpaired surrogate "\uXXXX", so every
// value reads back as it was written. Every call reads the file afresh; a change takes
// the hive's lock file (flock), re-reads, edits and replaces the file atomically
// (temporary file, fsync, rename), so threads and processes may share the store.
//
// Results are platform error numbers as the registry reports them: 0 success, 2 key or
// value missing, 5 access denied, and the others below.
#pragma once

#include "platform/XTypes.h"

// Hives of the store.
typedef XLONG OSRegHive;
constexpr OSRegHive OS_HKLM = 0;  // HKEY_LOCAL_MACHINE
constexpr OSRegHive OS_HKCU = 1;  // HKEY_CURRENT_USER

// Value types (the registry's numbers).
constexpr XLONG OS_REG_SZ = 1;
constexpr XLONG OS_REG_DWORD = 4;

// Results of the store's calls.
constexpr XLONG OS_REG_OK = 0;
constexpr XLONG OS_REG_NOT_FOUND = 2;        // the key or the value does not exist
constexpr XLONG OS_REG_ACCESS_DENIED = 5;    // the store may not be read or written
constexpr XLONG OS_REG_NO_MEMORY = 14;       // memory exhausted
constexpr XLONG OS_REG_INVALID_PARAM = 87;   // unknown hive, null or malformed argument
constexpr XLONG OS_REG_MORE_DATA = 234;      // the buffer is too small for the string
constexpr XLONG OS_REG_LOCKED = 33;           // another process holds the instance lock
constexpr XLONG OS_REG_IO_ERROR = 1117;      // the file could not be read or written
constexpr XLONG OS_REG_WRONG_TYPE = 1630;    // the value exists with another type

extern "C" {

// OS_REG_OK when the key (or a key below it) exists; the empty path is the hive itself.
ORV_API XLONG OSRegOpenKey(OSRegHive nHive, const XCHAR* sKey);
// Creates the key when it does not exist.
ORV_API XLONG OSRegCreateKey(OSRegHive nHive, const XCHAR* sKey);
// Deletes a key with its values and every key below it.
ORV_API XLONG OSRegDeleteKey(OSRegHive nHive, const XCHAR* sKey);

// Reads a DWORD value into *pdwValue.
ORV_API XLONG OSRegQueryDWord(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, XDWORD* pdwValue);
// Reads a string value into sBuf (nCap units, terminator included); *pnLen (when given)
// receives its length without terminator, also when the buffer is too small.
ORV_API XLONG OSRegQueryString(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, XCHAR* sBuf, XLONG nCap,
                               XLONG* pnLen);
// Writes a value, creating the key; a value of another type is replaced.
ORV_API XLONG OSRegSetDWord(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, XDWORD dwValue);
ORV_API XLONG OSRegSetString(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName, const XCHAR* sValue);
// Deletes a value.
ORV_API XLONG OSRegDeleteValue(OSRegHive nHive, const XCHAR* sKey, const XCHAR* sName);

// Takes the instance lock sName ([A-Za-z0-9_], 1 to 64 characters) of the settings
// directory: an exclusive advisory lock (flock) on "<sName>.lock" there (created 0600 with
// the directory), held until the process ends; the kernel releases it also when the
// process is killed. Does not wait; a second call in the same process succeeds. OS_REG_OK;
// OS_REG_LOCKED when another process holds it, with that process's id in *pnHolder (0 when
// it cannot be read); another store result when the file cannot be used.
ORV_API XLONG OSRegLockInstance(const char* sName, XLONG* pnHolder);

// Result code of a store result: 0 for success, -113 for access denied, else -111.
ORV_API XRESULT OSRegResultToXResult(XLONG nResult);

}  // extern "C"
