/*
 * Writes a table of keys and values into the settings store and takes it out again. Both
 * directions resolve an entry the same way: variables are expanded first, then the root is mapped
 * to a hive and a full key path. Removal runs in passes, because what is kept must be known before
 * a key is deleted. A failing entry does not stop either direction; the first error is carried to
 * the end.
 */
#include "com/ComRegister.h"

#include <algorithm>

#include "platform/OSSettings.h"

namespace {

// Variables are applied in list order, so a value may itself contain the pattern of a later
// variable. The search resumes behind the inserted value, which keeps a value containing its own
// pattern from looping. Null gives empty text.
std::u16string Expand(const char16_t* s, const RegVariables& vars)
{
    std::u16string t = s != nullptr ? s : u"";
    for (const auto& [name, value] : vars) {
        std::u16string pat = u"%" + name + u"%";
        for (size_t p = t.find(pat); p != std::u16string::npos; p = t.find(pat, p + value.size()))
            t.replace(p, pat.size(), value);
    }
    return t;
}

struct Place {
    OSRegHive hive;
    std::u16string key;
};

Place PlaceOf(const RegEntry& e, const RegVariables& vars)
{
    std::u16string key = Expand(e.key, vars);
    switch (e.root) {
    case RegRoot::ClassesRoot: return {OS_HKLM, u"SOFTWARE\\Classes\\" + key};
    case RegRoot::LocalMachine: return {OS_HKLM, key};
    default: return {OS_HKCU, key};
    }
}

// True when key equals base or lies below it (paths compared without regard to ASCII case).
bool IsAtOrBelow(const std::u16string& key, const std::u16string& base)
{
    if (key.size() < base.size()) return false;
    for (size_t i = 0; i < base.size(); ++i) {
        char16_t a = key[i], b = base[i];
        if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
        if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
        if (a == u'/') a = u'\\';
        if (b == u'/') b = u'\\';
        if (a != b) return false;
    }
    // A longer key counts as below only when a separator follows the prefix: "A\BC" is not below
    // "A\B".
    return key.size() == base.size() || key[base.size()] == u'\\' || key[base.size()] == u'/';
}

}  // namespace

HRESULT RegisterTable(const RegEntry* entries, size_t n, const RegVariables& vars)
{
    HRESULT hrFirst = S_OK;
    for (size_t i = 0; i < n; ++i) {
        const RegEntry& e = entries[i];
        Place p = PlaceOf(e, vars);
        std::u16string name = Expand(e.name, vars);
        XLONG r = OS_REG_OK;
        switch (e.kind) {
        case RegEntry::Key: r = OSRegCreateKey(p.hive, p.key.c_str()); break;
        case RegEntry::String: r = OSRegSetString(p.hive, p.key.c_str(), name.c_str(), Expand(e.text, vars).c_str()); break;
        case RegEntry::DWord: r = OSRegSetDWord(p.hive, p.key.c_str(), name.c_str(), e.dword); break;
        }
        if (r != OS_REG_OK && hrFirst == S_OK) hrFirst = HResultFromWin32(r);
    }
    return hrFirst;
}

HRESULT UnregisterTable(const RegEntry* entries, size_t n, const RegVariables& vars)
{
    HRESULT hrFirst = S_OK;
    auto note = [&hrFirst](XLONG r) {
        if (r != OS_REG_OK && r != OS_REG_NOT_FOUND && hrFirst == S_OK) hrFirst = HResultFromWin32(r);
    };
    // A kept value protects the key that holds it, since its place is that key.
    std::vector<Place> kept;
    for (size_t i = 0; i < n; ++i)
        if (entries[i].keep) kept.push_back(PlaceOf(entries[i], vars));
    // A key is spared when a kept place equals it or lies below it.
    auto holdsKept = [&kept](const Place& p) {
        return std::any_of(kept.begin(), kept.end(),
                           [&p](const Place& k) { return k.hive == p.hive && IsAtOrBelow(k.key, p.key); });
    };
    // The table's values first, then whole keys, deepest first.
    for (size_t i = 0; i < n; ++i) {
        const RegEntry& e = entries[i];
        if (e.kind == RegEntry::Key || e.keep) continue;
        Place p = PlaceOf(e, vars);
        note(OSRegDeleteValue(p.hive, p.key.c_str(), Expand(e.name, vars).c_str()));
    }
    std::vector<Place> keys;
    for (size_t i = 0; i < n; ++i)
        if (entries[i].kind == RegEntry::Key && !entries[i].keep) keys.push_back(PlaceOf(entries[i], vars));
    // A child's path is longer than its parent's, so sorting by length puts "A\B" before "A".
    std::stable_sort(keys.begin(), keys.end(), [](const Place& a, const Place& b) { return a.key.size() > b.key.size(); });
    for (const Place& p : keys)
        if (!holdsKept(p)) note(OSRegDeleteKey(p.hive, p.key.c_str()));
    return hrFirst;
}
