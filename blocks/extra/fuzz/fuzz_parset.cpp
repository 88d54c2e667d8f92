// libFuzzer target over the parameter-set file reader.
//
// The input is a parameter-set file. Every set of it is loaded for lists of each kind (single,
// one item per set, unconnected), and the input serves as the backup of a save. A save that
// succeeds must load back: the set saved reads as the pins' values. Any crash, sanitizer report
// or disagreement is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ParSetFile.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

// Pins whose value is the set and list: exact in any number of digits.
struct Pins : ParSetPins {
    int nSets = 0;
    double got[kParSetLists] = {};
    int Set(int, int i, double v) override
    {
        got[i] = v;
        ++nSets;
        return 0;
    }
    int Get(int ips, int i, double* pv) override
    {
        *pv = 100.0 * ips + i;
        return 0;
    }
    void Output(int, double) override {}
};

void Lists(ParSetList* l, int nps)
{
    const char16_t* names[3] = {u"PID1:k", u"A:x", u"B:arr[3]"};
    l[0].bConnected = l[0].bSingle = true;
    l[2].bConnected = true;
    l[3].bConnected = true;
    for (int k = 0; k < nps; ++k) {
        l[0].aName[k] = names[0];
        l[2].aName[k] = names[1 + k % 2];
        l[3].aName[k] = names[k % 3];
    }
    l[3].aLookup[1] = 9;  // an item without ":"
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    constexpr int kNps = 3, kLists = 4;
    ParSetList lists[kLists];
    Lists(lists, kNps);
    for (int ips = 0; ips < kNps; ++ips) {
        ParSetReader file(p, size);
        Pins pins;
        const int r = ParSetLoad(file, lists, kLists, ips, pins);
        Check(r >= 0 && r <= PARSET_BAD_SET);
    }
    for (int ips = 0; ips < kNps; ++ips) {
        ParSetReader backup(p, size);
        Pins pins;
        std::string out;
        const int r = ParSetSave(backup, lists, kLists, kNps, ips, 15, ips * 7, pins, out);
        Check(r >= 0 && r <= PARSET_BAD_SET);
        if (r != 0 && r != PARSET_NAME_DIFFERS && r != PARSET_EOF)
            continue;
        // Lists 2 and 3 of set ips come from the pins (list 3 set 1 has no item).
        ParSetList plain[kLists];
        Lists(plain, kNps);
        plain[0].bConnected = false;
        ParSetReader again(out.data(), out.size());
        Pins back;
        const int rb = ParSetLoad(again, plain, kLists, ips, back);
        Check(rb == (ips == 1 ? 9 : 0));
        Check(back.got[2] == 100.0 * ips + 2);
        if (ips != 1)
            Check(back.got[3] == 100.0 * ips + 3);
    }
    return 0;
}
