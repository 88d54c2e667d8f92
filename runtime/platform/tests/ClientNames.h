// Names a client may give for a file, with the one rule's verdict on each: the tests of every
// entry point that takes such a name (HMI transfers, the programmable block's files, the
// parameter-set block, NC programs) run this table, so that no entry point accepts what
// another refuses.
#pragma once

#include <string>

namespace clientnames {

struct Name {
    const char16_t* name;
    bool accepted;
    bool plant;  // a single component that a file (or directory) can carry: tests plant it, so
                 // that a refusal cannot come from the file being missing
};

inline constexpr Name kNames[] = {
    {u"x.dat", true, true},
    {u".x.dat", true, true},
    {u"a b.dat", true, true},
    {u"./y.dat", true, false},    // "." components are dropped
    {u"auth.orw.", false, true},  // another system reads it as the users file
    {u"exec.orv ", false, true},  // ... or as the configuration
    {u"a\x7f" u"b", false, true}, // DEL
    {u"a\x01" u"b", false, true}, // a control character
    {u"x.dat.", false, true},
    {u"x.dat ", false, true},
    {u"...", false, true},
    {u"..", false, false},
    {u"../x.dat", false, false},
    {u"sub./x.dat", false, false},
    {u"/x.dat", false, false},
    {u"C:x.dat", false, true},
    {u"a//b", false, false},
};

// The name in UTF-8 (ASCII here) for paths and messages.
inline std::string Narrow(const char16_t* s)
{
    std::string r;
    for (; *s != 0; ++s) r += static_cast<char>(*s);
    return r;
}

}  // namespace clientnames
