// Registration of the servers: tables of keys and values written into the settings store
// and removed from it again.
//
// HKEY_CLASSES_ROOT is the key "SOFTWARE\Classes" of the machine hive, as on the original
// platform. Texts may name variables as %NAME%, replaced from the caller's list (for
// example %MODULE% with the module's path).
//
// Unregistration removes every key of the table with everything below it, except a key
// marked kept and the keys on the path to one: of those only the table's own values that
// are not marked kept are deleted. So categories shared with other servers stay.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/ComBase.h"

enum class RegRoot { ClassesRoot, LocalMachine, CurrentUser };

struct RegEntry {
    enum Kind { Key, String, DWord };
    RegRoot root;
    const char16_t* key;   // path below the root
    Kind kind;             // Key: the key itself; String, DWord: a value in it
    const char16_t* name;  // value name ("" or null: the key's default value)
    const char16_t* text;  // String: the data
    DWORD dword;           // DWord: the data
    bool keep;             // never removed by unregistration
};

using RegVariables = std::vector<std::pair<std::u16string, std::u16string>>;

// Writes every key and value. S_OK, or the first failure as HRESULT_FROM_WIN32 of the store's
// result (the rest is still written).
HRESULT RegisterTable(const RegEntry* entries, size_t n, const RegVariables& vars);
// Removes what the table wrote, as above. Keys and values already missing are no failure.
HRESULT UnregisterTable(const RegEntry* entries, size_t n, const RegVariables& vars);

constexpr HRESULT HResultFromWin32(long e)
{
    return e == 0 ? S_OK : MakeHr(0x80070000u | (static_cast<uint32_t>(e) & 0xFFFFu));
}
