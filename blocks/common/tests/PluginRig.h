// Rig of the block libraries' plug-in tests: the library opened by its file for direct calls
// of its two entry points, a class of another module to take an identifier, the library's
// class identifiers and the names a module registered.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "registry/GRegistry.h"

namespace libtest {

// Class identifier {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27} of the block libraries (with another
// fourth group where a class has one).
inline _XCLSID Clsid(XDWORD xxx, XWORD wGroup4 = 0xA7C2)
{
    return _XCLSID{0x34E2C000u | xxx, 0x9D41, 0x4E6B,
                   {static_cast<XBYTE>(wGroup4 >> 8), static_cast<XBYTE>(wGroup4 & 0xFF), 0x5B, 0x13, 0xE8, 0xF0,
                    0x6D, 0x27}};
}

// A class of another module.
class Foreign : public GObject {
public:
    XSHORT FindClass(GRegistry*) override { return -200; }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"OTHER"; }
    XLONG XSave(GMemStream*) override { return 0; }
    XLONG XLoad(GMemStream*) override { return 0; }
    static GObject* New() { return new Foreign; }
};

// The library opened (a second time) by its file, for direct calls of its entry points.
class Library {
public:
    explicit Library(const char* pszFile) : m_h(dlopen(pszFile, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library()
    {
        if (m_h != nullptr)
            dlclose(m_h);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    PFN_GETMODULEVERSION Version() const
    {
        return reinterpret_cast<PFN_GETMODULEVERSION>(dlsym(m_h, "GetModuleVersion"));
    }
    PFN_REGISTERMODULE Register() const
    {
        return reinterpret_cast<PFN_REGISTERMODULE>(dlsym(m_h, "RegisterModule"));
    }

private:
    void* m_h;
};

inline std::vector<std::u16string> Sorted(std::vector<std::u16string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Names of the classes module m registered, sorted.
inline std::vector<std::u16string> ClassesOfModule(GRegistry& reg, XSHORT m)
{
    std::vector<std::u16string> names;
    for (XSHORT i = reg.GetFirstClass(m); i >= 0; i = reg.GetNextClass(i))
        names.emplace_back(reg.GetClassNameW(i));
    return Sorted(std::move(names));
}

// Sorted names of the classes a registration leaves when it stops in group nGroups - 1:
// every class of the groups before it, and of that group every class but the one at place
// skip. Groups are records with a `classes` list whose items are names or have a `name`.
template <class Groups>
std::vector<std::u16string> Names(const Groups& groups, size_t nGroups, size_t skip = SIZE_MAX)
{
    std::vector<std::u16string> v;
    size_t g = 0;
    for (const auto& group : groups) {
        if (g >= nGroups)
            break;
        size_t k = 0;
        for (const auto& c : group.classes) {
            if (g + 1 < nGroups || k != skip) {
                if constexpr (requires { c.name; })
                    v.emplace_back(c.name);
                else
                    v.emplace_back(c);
            }
            ++k;
        }
        ++g;
    }
    return Sorted(std::move(v));
}

}  // namespace libtest
